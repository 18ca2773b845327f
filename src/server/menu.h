// Client menus of the protocol server and the menu screen that shows them: every
// client's tree is a submenu of the server's main menu; keys move through it and
// the owners hear of it as menuevent lines.
#pragma once
#include <string>
#include <vector>

/// Where menuevent lines go.
void menu_notify(void (*send)(int owner, const std::string &line));
/// The commands; each puts its reply lines (error lines, then "success") into *out.
void menu_add_item(int owner, const std::string &client, const std::vector<std::string> &args, std::vector<std::string> *out);
void menu_set_item(int owner, const std::vector<std::string> &args, std::vector<std::string> *out);
void menu_del_item(int owner, const std::vector<std::string> &args, std::vector<std::string> *out);
void menu_goto(int owner, const std::vector<std::string> &args, std::vector<std::string> *out);
void menu_set_main(int owner, const std::vector<std::string> &args, std::vector<std::string> *out);
/// The client's name titles its menu.
void menu_rename(int owner, const std::string &name);
/// Removes the owner's tree (closing the menu if it was in it).
void menu_owner_gone(int owner);
/// A key for the menu: opens it (Escape), moves, selects; 1 if used.
int menu_key(const std::string &key);
/// Non-zero while the menu screen is open.
int menu_open();
/// Frees every menu.
void menu_exit();
