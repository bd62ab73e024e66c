// Finished records that could not reach the server, kept as JSON Lines in a file of this process
// in the spool folder (beside the default SQLite store) until the server is back.
#pragma once

#include <string>
#include <vector>

#include "record_store.h"

class record_spool {
  public:
    // No spool where `folder` is empty.
    explicit record_spool(std::string folder);

    bool enabled() const { return !folder_.empty(); }
    // This process's spool file.
    const std::string& path() const { return path_; }

    // Adds the records to this process's file, which is replaced whole and flushed to the disk.
    bool add(const std::vector<production_record>& records, std::string& error);

    // The records waiting in this process's file and, with `adopt`, in the files other processes
    // left (a station that ended while its server was away). `files` receives the files read.
    // Lines that do not parse (a write cut by a crash) are skipped and named in `skipped`.
    bool pending(bool adopt, std::vector<production_record>& records,
                 std::vector<std::string>& files, std::string& skipped);

    // Removes files whose records reached the server.
    void done(const std::vector<std::string>& files);

  private:
    std::string folder_;
    std::string path_;
};
