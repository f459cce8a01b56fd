#pragma once
// Log records through the toolkit's log facility. Each record carries the
// source unit (as the log component), the file, the line and the qualified
// function name given by the caller, e.g.
//   VELTRA_LOG_STATUS("crypt", "CryptPBKDF1", "EVP_BytesToKey: failure\n");

#include <wx/log.h>

#define VELTRA_LOG_AT(level, unit, function) \
    wxLogger((level), __FILE__, __LINE__, (function), (unit))

#define VELTRA_LOG_STATUS(unit, function, ...) \
    VELTRA_LOG_AT(wxLOG_Status, unit, function).Log(__VA_ARGS__)
#define VELTRA_LOG_ERROR(unit, function, ...) \
    VELTRA_LOG_AT(wxLOG_Error, unit, function).Log(__VA_ARGS__)
#define VELTRA_LOG_WARNING(unit, function, ...) \
    VELTRA_LOG_AT(wxLOG_Warning, unit, function).Log(__VA_ARGS__)
