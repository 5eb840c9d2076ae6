/* Character classes (ASCII, "C" locale), compiled into the guest. */
#ifndef VELQUOR_CTYPE_H
#define VELQUOR_CTYPE_H

/* Classifies and converts characters by comparing the int against ASCII ranges, with no lookup
   table, so a negative value such as EOF is accepted, gets 0 from the tests and passes unchanged
   through toupper and tolower. */
static inline int isdigit(int c) { return c >= '0' && c <= '9'; }
static inline int isupper(int c) { return c >= 'A' && c <= 'Z'; }
static inline int islower(int c) { return c >= 'a' && c <= 'z'; }
static inline int isalpha(int c) { return isupper(c) || islower(c); }
static inline int isalnum(int c) { return isalpha(c) || isdigit(c); }
static inline int isxdigit(int c) { return isdigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }
static inline int isspace(int c) { return c == ' ' || (c >= '\t' && c <= '\r'); }
/* The lower bound keeps EOF (-1) from counting as a control character. */
static inline int iscntrl(int c) { return (c >= 0 && c < 32) || c == 127; }
static inline int isprint(int c) { return c >= 32 && c < 127; }
static inline int isgraph(int c) { return c > 32 && c < 127; }
static inline int ispunct(int c) { return isgraph(c) && !isalnum(c); }
/* For 'b', 98 - 97 + 65 gives 66, 'B'. */
static inline int toupper(int c) { return islower(c) ? c - 'a' + 'A' : c; }
static inline int tolower(int c) { return isupper(c) ? c - 'A' + 'a' : c; }

#endif
