// Answers of a window program on the command line (--help, --version, a bad option): it has no
// console of its own.
#pragma once

#include <string>

// Writes `text` to the standard stream the program was given (standard error when `error`), or
// to the console it was started from; where there is neither, shows it in a message box titled
// `title`.
void tell_user(const std::string& text, bool error, const char* title);
