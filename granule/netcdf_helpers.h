// The one way the granule code calls netCDF, in the habit of netCDF-C's NC_CHECK:
// every call is made through SONDE_NC, which keeps its status together with the
// call's name and what it was about (the variable, dimension, attribute or file),
// and every status goes to one of the reporters below, which print the run's
// messages and say whether it failed. No status is dropped.
// The functions themselves come from <netcdf.h>, which the callers include:
// this header leaves it out, so that granule.h does not hand it on.
#pragma once

#include "schema/cf_view.h"
#include "sonde/variable_types.h"

namespace sonde {

struct NcStatus {
    int code = 0;            // NC_NOERR
    const char* call = "";   // the netCDF function
    const char* about = "";  // the variable, dimension, attribute or file it was about
    // The error text when the failure is not the library's (the output file was
    // never handed to it); null: the library's text for `code`.
    const char* text = nullptr;
    bool failed() const { return code != 0; }
};

// Calls the netCDF function `function` with the arguments that follow and keeps
// its status with the function's name and `about`.
#define SONDE_NC(function, about, ...) \
    (::sonde::NcStatus{function(__VA_ARGS__), #function, (about)})

// ---- Reporters: each prints its message for a failed status ----

// Said before every failure message of the reporters below (and of the granule's
// own messages), so that the reason the system gives for a failed output (a full
// file system) is printed first; `say` itself says a reason once. Given by whoever
// opens the output (the run's driver, which knows the output directory) and
// passed down with it; a default one says nothing.
struct FailureReason {
    void (*say)(void* context) = nullptr;
    void* context = nullptr;
};

// Calls reason.say when it is set.
void sayOutputFailureReason(const FailureReason& reason);

// A definition (variable, attribute of a variable, filter, dimension): prints
// the three-line message naming `about`. Returns true when the call succeeded;
// a failed definition ends the run.
bool definitionSucceeded(const FailureReason& reason, const NcStatus& status);

// A value write or a file setting: prints "Error: <text>, error num = <n>".
// Returns 1 for a failed status, 0 otherwise, for the count of failed outputs.
int writeFailures(const FailureReason& reason, const NcStatus& status);

// A file's close: prints "The <what> could not be closed: <text>". Returns 1 or 0.
int closeFailures(const FailureReason& reason, const NcStatus& status, const char* what);

// ---- The calls, each with the status it keeps ----

// The netCDF type of a value type.
int ncType(ValueType type);

// The library's default fill value of a value type, as the bytes of one value.
const void* libraryFill(ValueType type);

// The library's default fill value of a numeric value type (NC_FILL_BYTE,
// NC_FILL_SHORT, NC_FILL_INT, NC_FILL_FLOAT) as a number; 0 for text.
double libraryFillValue(ValueType type);

// Defines a variable and its one text attribute (when both name and text are
// given) and sets var_id; the first failed status, about the variable.
NcStatus defineVariable(int nc_id, const char* name, ValueType type, int num_dims,
                        const int* dim_ids, const char* attribute_name, const char* attribute_text,
                        int& var_id);

// A text attribute of a variable (NC_GLOBAL: of the file), about the variable's
// name (`about`).
NcStatus putText(int nc_id, int var_id, const char* about, const char* name, const char* text);

// An attribute of the CF view on a variable (NC_GLOBAL: of the file), about `about`.
NcStatus putAttribute(int nc_id, int var_id, const char* about, const Attribute& attribute);

// A global text attribute; a failure prints the writeAttributeText message.
// Returns 1 for a failure, 0 otherwise.
int writeGlobalText(const FailureReason& reason, int nc_id, const char* name, const char* value);

// A global short attribute; a failure prints the writeAttributeShort message.
// Returns 1 for a failure, 0 otherwise.
int writeGlobalShort(const FailureReason& reason, int nc_id, const char* name, short value);

}  // namespace sonde
