/*
 * Turns netCDF calls into statuses and statuses into printed messages. The definition and
 * attribute functions return an NcStatus without printing, so the caller picks the reporter, and
 * with it the message and whether a failure stops the run or is counted. The two global attribute
 * writers do both halves themselves and return a count to add. A table gives each value type its
 * netCDF type and default fill, which variable definitions and fill values share. Apart from that
 * constant table nothing is kept between calls.
 */
#include "granule/netcdf_helpers.h"

#include <netcdf.h>

#include <cstdio>
#include <cstring>
#include <vector>

namespace sonde {

void sayOutputFailureReason(const FailureReason& reason) {
    if (reason.say != nullptr) reason.say(reason.context);
}

namespace {

// A text carried by the status wins over the library's: uncreatedGranule sets one because its code
// did not come from a netCDF call. The reporters still print that code beside it.
const char* errorText(const NcStatus& status) {
    return status.text != nullptr ? status.text : nc_strerror(status.code);
}

}  // namespace

bool definitionSucceeded(const FailureReason& reason, const NcStatus& status) {
    if (!status.failed()) return true;
    sayOutputFailureReason(reason);
    std::printf("\n***ERROR DURING defineVariable:  %s\n\n", status.about);
    std::printf("Error: %s, error num = %d\n", errorText(status), status.code);
    std::printf("\nExecution ending.\n\n");
    return false;
}

// The result is the reverse of definitionSucceeded: 1 means failure, so callers can add it
// straight to granule.failures.
int writeFailures(const FailureReason& reason, const NcStatus& status) {
    if (!status.failed()) return 0;
    sayOutputFailureReason(reason);
    std::printf("Error: %s, error num = %d\n", errorText(status), status.code);
    return 1;
}

int closeFailures(const FailureReason& reason, const NcStatus& status, const char* what) {
    if (!status.failed()) return 0;
    sayOutputFailureReason(reason);
    std::printf("The %s could not be closed: %s\n", what, errorText(status));
    return 1;
}

namespace {

// The netCDF half of each value type's description (sonde/variable_types.h):
// its netCDF type and the library's default fill value, as the bytes of one value
// and as a number (0 for the text).
struct NcValueType {
    ValueType type;
    nc_type nc;
    // Points to one value in the type's memory form. For text that value is a char pointer, so
    // this is the address of a pointer, not of characters.
    const void* library_fill;
    // A double holds each of the numeric fills exactly, the 32-bit integer included.
    double fill_number;
};

// The table needs addresses, which the library's fill macros do not have. These constants live as
// long as the program, so pointers from libraryFill stay valid.
const signed char fill_byte = NC_FILL_BYTE;
const short fill_short = NC_FILL_SHORT;
const int fill_int = NC_FILL_INT;
const float fill_float = NC_FILL_FLOAT;
const char* const fill_string = NC_FILL_STRING;

// Looked up by position: each row must stand at the index equal to its ValueType's numeric value,
// so a new or moved enumerator needs the same change here.
const NcValueType nc_value_types[num_value_types] = {
    {ValueType::byte, NC_BYTE, &fill_byte, fill_byte},
    {ValueType::short_int, NC_SHORT, &fill_short, fill_short},
    {ValueType::integer, NC_INT, &fill_int, fill_int},
    {ValueType::real, NC_FLOAT, &fill_float, fill_float},
    {ValueType::text, NC_STRING, &fill_string, 0},
};

const NcValueType& ncValueType(ValueType type) {
    return nc_value_types[static_cast<std::size_t>(type)];
}

}  // namespace

int ncType(ValueType type) {
    return ncValueType(type).nc;
}

const void* libraryFill(ValueType type) {
    return ncValueType(type).library_fill;
}

double libraryFillValue(ValueType type) {
    return ncValueType(type).fill_number;
}

NcStatus defineVariable(int nc_id, const char* name, ValueType type, int num_dims,
                        const int* dim_ids, const char* attribute_name, const char* attribute_text,
                        int& var_id) {
    NcStatus status =
        SONDE_NC(nc_def_var, name, nc_id, name, ncType(type), num_dims, dim_ids, &var_id);
    // A failed definition leaves no usable variable id, so the attribute is not tried. With --cf
    // the caller passes null for both and adds its attributes through putAttribute.
    if (status.failed() || attribute_name == nullptr || attribute_text == nullptr) return status;
    return putText(nc_id, var_id, name, attribute_name, attribute_text);
}

NcStatus putText(int nc_id, int var_id, const char* about, const char* name, const char* text) {
    // The length leaves out the terminating null, so the file holds the characters alone.
    return SONDE_NC(nc_put_att_text, about, nc_id, var_id, name, std::strlen(text), text);
}

namespace {

template <class T>
NcStatus putNumbers(int nc_id, int var_id, const char* about, const Attribute& attribute,
                    nc_type type) {
    // nc_put_att takes an untyped pointer and reads the elements as `type`, so T must be the C
    // type of that netCDF type: NC_SHORT with a vector of int would be read at the wrong width.
    std::vector<T> values(attribute.values.begin(), attribute.values.end());
    return SONDE_NC(nc_put_att, about, nc_id, var_id, attribute.name.c_str(), type, values.size(),
                    values.data());
}

}  // namespace

NcStatus putAttribute(int nc_id, int var_id, const char* about, const Attribute& attribute) {
    switch (attribute.type) {
        case AttributeType::text:
            return putText(nc_id, var_id, about, attribute.name.c_str(), attribute.text.c_str());
        case AttributeType::byte:
            return putNumbers<signed char>(nc_id, var_id, about, attribute, NC_BYTE);
        case AttributeType::short_int:
            return putNumbers<short>(nc_id, var_id, about, attribute, NC_SHORT);
        case AttributeType::integer:
            return putNumbers<int>(nc_id, var_id, about, attribute, NC_INT);
        case AttributeType::real:
            return putNumbers<float>(nc_id, var_id, about, attribute, NC_FLOAT);
        case AttributeType::double_real:
            return putNumbers<double>(nc_id, var_id, about, attribute, NC_DOUBLE);
    }
    // Reached only by a value outside the listed enumerators. No library call is made, but the
    // status has the usual form, so any reporter can print it.
    return {NC_EBADTYPE, "nc_put_att", about};
}

int writeGlobalText(const FailureReason& reason, int nc_id, const char* name, const char* value) {
    NcStatus status = putText(nc_id, NC_GLOBAL, name, name, value);
    if (!status.failed()) return 0;
    sayOutputFailureReason(reason);
    std::printf("writeAttributeText: %s in nc_put_att_text call.\nVariable/value pair = %s / %s;\n",
                nc_strerror(status.code), name, value);
    return 1;
}

int writeGlobalShort(const FailureReason& reason, int nc_id, const char* name, short value) {
    NcStatus status = SONDE_NC(nc_put_att_short, name, nc_id, NC_GLOBAL, name, NC_SHORT, 1, &value);
    if (!status.failed()) return 0;
    sayOutputFailureReason(reason);
    std::printf(
        "writeAttributeShort: %s in nc_put_att_short call.\nvar/Variable/value = %s / %d;\n",
        nc_strerror(status.code), name, value);
    return 1;
}

}  // namespace sonde
