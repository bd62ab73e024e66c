// Durable file writes behind the platform seam: a file replaced whole, or a new one never replacing.
#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <string>

// Writes `bytes` into a new temporary file beside `path` (one file system, so the rename is
// atomic), flushes it to the disk and renames it over `path`: a reader sees the old content or
// the new one, never a part. An existing file keeps its permissions; a new one gets the usual
// ones. false on failure, with `error` naming the file and the system's reason; the temporary
// file is then gone and `path` is as it was.
bool platform_replace_file(const std::string& path, std::span<const uint8_t> bytes,
                           std::string& error);

// Makes a new file in `folder` holding `bytes`, flushed to the disk, under the first of the names
// `name_for(1)`, `name_for(2)`, ... (at most `names_max`) that no file has yet: an existing file is
// never replaced, even by a writer racing this one. `path` receives the file made. false with
// `error` (the system's reason) when no name was free or the file could not be written.
bool platform_create_new_file(const std::string& folder,
                              const std::function<std::string(int attempt)>& name_for,
                              int names_max, std::span<const uint8_t> bytes, std::string& path,
                              std::string& error);

// Whether new files can be made in `folder` (a probe file is made and removed). false with the
// system's reason in `error`.
bool platform_folder_accepts_files(const std::string& folder, std::string& error);
