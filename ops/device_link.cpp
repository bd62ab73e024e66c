// Texts of the transfer faults, for reports.
#include "device_link.h"

// The fallback text is returned for a value outside the listed enumerators.
const char* transfer_fault_text(transfer_fault fault) {
    switch (fault) {
        case transfer_fault::none:
            return "no fault";
        case transfer_fault::not_acknowledged:
            return "words not acknowledged within the write-cycle bound";
        case transfer_fault::busy:
            return "EEPROM busy past its bound";
        case transfer_fault::silent:
            return "the slave stopped answering";
        case transfer_fault::cancelled:
            return "interrupted";
        case transfer_fault::refused:
            return "the transfer was refused";
    }
    return "device fault";
}

// The link's reason is appended only for a refusal that carries one: refused with reason R gives
// "the transfer was refused: R". Every other case gives the bare text.
std::string transfer_fault_message(transfer_fault fault, const std::string& refusal) {
    if (fault == transfer_fault::refused && !refusal.empty())
        return std::string(transfer_fault_text(fault)) + ": " + refusal;
    return transfer_fault_text(fault);
}
