// Files the commands open: one checked way to read a file whole and to prove that an output path
// can be written, each failure naming the path and the reason in the user's words.
#pragma once

#include <cstddef>
#include <string>

// "no such file", "is a directory", "permission denied", else the system's text for the number.
std::string file_error_reason(int error_number);

// Reads at most `limit` bytes of the file into `content`; `truncated` tells whether more
// followed. false with `error` ("cannot read PATH: REASON") when the path is missing, is a
// directory, cannot be opened or fails while being read.
bool checked_read_file(const std::string& path, size_t limit, std::string& content,
                       bool& truncated, std::string& error);

// Whether files can be made in `folder`: it exists, is a folder, and a probe file can be created
// and removed there. false with `error` ("cannot write into FOLDER: REASON"). Leaves nothing.
bool checked_output_folder(const std::string& folder, std::string& error);

// Whether a file can be written at `path` the way image files are written (a temporary file
// beside it, then a rename): the path is no folder and its folder takes new files. false with
// `error` ("cannot write PATH: REASON"), naming the path as given. Leaves nothing behind.
bool checked_output_path(const std::string& path, std::string& error);

// The file that `path` finally names when it is a symbolic link (a relative target counts from
// the link's folder), so that a rewrite replaces the target and keeps the link; `path` itself
// when it is no link. Gives up after a bounded number of links (a loop) and returns `path`.
std::string resolve_symbolic_links(const std::string& path);
