// A temporary folder for a test's files, removed with everything in it when the test ends.
#pragma once

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "unique_temp_dir.h"

namespace sii_test {

class temp_dir {
  public:
    // The folder is created at construction by make_unique_temp_dir with this prefix, and every
    // path built below lies inside it.
    temp_dir() : path_(test_support::make_unique_temp_dir("quorvel-sii-test-")) {}
    ~temp_dir() {
        // Passing an error_code makes remove_all report failure there instead of throwing, so a
        // leftover file cannot make the destructor throw.
        std::error_code ignored;
        if (!path_.empty())
            std::filesystem::remove_all(path_, ignored);
    }
    // Copying is deleted so that only one object owns the folder and removes it.
    temp_dir(const temp_dir&) = delete;
    temp_dir& operator=(const temp_dir&) = delete;

    std::string file(const std::string& name) const { return (path_ / name).string(); }
    const std::filesystem::path& path() const { return path_; }

    // Creates or truncates the file and returns its full path, ready to hand to the code under
    // test.
    std::string write(const std::string& name, const std::vector<uint8_t>& bytes) const {
        std::ofstream out(file(name), std::ios::binary);
        out.write(reinterpret_cast<const char*>(bytes.data()),
                  static_cast<std::streamsize>(bytes.size()));
        return file(name);
    }
    std::string write(const std::string& name, const std::string& text) const {
        return write(name, std::vector<uint8_t>(text.begin(), text.end()));
    }
    std::vector<uint8_t> read(const std::string& name) const {
        std::ifstream in(file(name), std::ios::binary);
        // A file that cannot be opened gives an empty vector, because the iterator range is then
        // empty.
        return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    }
    // Names of the files in the folder.
    std::vector<std::string> names() const {
        std::vector<std::string> out;
        for (const auto& entry : std::filesystem::directory_iterator(path_))
            out.push_back(entry.path().filename().string());
        // directory_iterator has no fixed order, and sorting makes the list comparable with an
        // expected vector.
        std::sort(out.begin(), out.end());
        return out;
    }

  private:
    std::filesystem::path path_;
};

}  // namespace sii_test
