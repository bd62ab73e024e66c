// The ESI reader: an ESI file (XML) into the device model, or a message naming the element path.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "esi_device.h"

struct esi_error {
    std::string path;  // "EtherCATInfo/Descriptions/Devices/Device[2]/RxPdo/Entry[3]/BitLen"
    std::string message;
};

// "path: message", or the message alone where there is no path.
std::string esi_error_text(const esi_error& error);

struct esi_read_result {
    std::optional<esi_file> file;  // set when the file was read and understood
    esi_error error;               // else: why not
};

esi_read_result esi_read_text(std::string_view xml);
esi_read_result esi_read_file(const std::string& file_path);
