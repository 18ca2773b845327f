// imon, imon::version, imon::rates, imon::quantity, imon::status: answers of the imond
// daemon of an ISDN/DSL router; imon::telmon: the last call that its telmond reported.
#pragma once
#include <cstddef>

int plugin_init_imon();
void plugin_exit_imon();

/// What an imond reply (terminated, trailing CR/LF already removed) means, in place: the
/// text after a leading "OK ", the text before a final "OK", or "OK"; null for no answer.
const char *imon_answer(char *reply);

/// A telmond answer in its fields: date (converted to DD.MM.YYYY), time, caller, MSN.
typedef struct IMON_CALL {
    char date[11];
    char time[11];
    char number[256];
    char msn[256];
} IMON_CALL;

/// Splits a telmond answer into its four words, each cut to its field; missing words are empty.
void imon_telmon_call(const char *answer, IMON_CALL *call);
/// Replaces number (a buffer of size bytes) with the name of the first phone-book line
/// that begins with it; an empty number, a missing file or a line without '=' keep it.
void imon_phonebook(const char *path, char *number, size_t size);
