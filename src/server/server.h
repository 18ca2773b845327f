// The LCDproc protocol server: a non-blocking listening socket and clients inside the
// main loop; their commands build screens (server/screen) and menus (server/menu), and
// keys go to the client that reserved them. Off unless the configuration has a Server section.
#pragma once

/// Starts the server as the Server section says: 0 (also when there is none), -1 on failure (logged).
int server_start();
/// Closes every client and the socket and frees the screens; the layout is shown again.
void server_stop();
/// A key press by name ("Up", "Enter"...): to the client holding it, else the menu and the
/// rotation; 1 if something used it.
int server_key(const char *name);
/// A keypad event (a KEYPADKEY code): presses go to server_key, and what nobody used to the
/// layout's keypad widget for that code; 1 if used.
int server_keypad(int code);
/// The port listened on (the kernel's choice for Port 0); 0 when off.
int server_port();
/// Connected clients.
int server_clients();
