// UTF-8 (the text of the presenter and the core) to and from UTF-16 (the W functions of Windows).
#pragma once

#include <string>
#include <string_view>

// Invalid input gives the replacement character where the bytes were; never fails.
std::wstring wide_of(std::string_view utf8);
std::string utf8_of(std::wstring_view wide);
