/*
 * Cuts a line in one pass, tracking whether a token has begun and which closing quote is awaited.
 * A blank after a token and a closing quote both fall through to the push at the bottom of the
 * loop; other bytes continue early. On -1, out may still hold the tokens cut so far.
 */
#include "server/token.h"

int token_split(const char *line, size_t len, std::vector<std::string> *out)
{
    out->clear();
    std::string tok;
    bool open = false;  // a token has begun (a quote may leave it empty)
    char close = 0;     // the quote we are inside
    for (size_t i = 0; i < len; i++) {
        char c = line[i];
        if (c == '\\') {
            if (i + 1 >= len) return -1;
            char n = line[++i];
            tok += n == 'n' ? '\n' : n == 'r' ? '\r'
                                 : n == 't'   ? '\t'
                                              : n;
            open = true;
            continue;
        }
        if (close) {
            if (c != close) {
                tok += c;
                continue;
            }
            // a closing quote ends the token
            close = 0;
        } else if (c == ' ' || c == '\t' || c == '\r') {
            if (!open) continue;
        } else {
            // A quote may open inside a token: ab"c d" gives the one token abc d, while "a"b gives
            // two.
            if (c == '"' || c == '{')
                close = c == '"' ? '"' : '}';
            else
                tok += c;
            open = true;
            continue;
        }
        if (out->size() >= TOKEN_MAX) return -1;
        out->push_back(tok);
        tok.clear();
        open = false;
    }
    if (close) return -1;
    if (open) {
        if (out->size() >= TOKEN_MAX) return -1;
        out->push_back(tok);
    }
    return 0;
}
