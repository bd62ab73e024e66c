// Small ESI documents for the SII layer's tests: one or more devices around a given body.
#pragma once

#include <string>

// The minimum a device needs besides its body: identity and name.
inline const char* const ESI_DEVICE_HEAD =
    "<Type ProductCode=\"#x0D440001\" RevisionNo=\"#x00010000\">QDIO-44</Type>"
    "<Name>QDIO-44</Name>";

// A whole ESI file with one `Device` per given text, each holding that text as its content.
// `device_attributes` go inside each Device start tag (" Physics=\"YY\"").
inline std::string esi_document(std::initializer_list<std::string> devices,
                                const std::string& vendor_id = "#x00000A51",
                                const std::string& device_attributes = "") {
    std::string xml = "<?xml version=\"1.0\"?><EtherCATInfo><Vendor><Id>" + vendor_id +
                      "</Id></Vendor><Descriptions><Devices>";
    for (const std::string& device : devices)
        xml += "<Device" + device_attributes + ">" + device + "</Device>";
    return xml + "</Devices></Descriptions></EtherCATInfo>";
}

// One device: the usual head, then `body`.
inline std::string esi_device_document(const std::string& body) {
    return esi_document({ESI_DEVICE_HEAD + body});
}
