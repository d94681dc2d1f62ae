// The one form of the variable table's compile-time checks. SONDE_CHECK(rule,
// message, field) checks a rule on the description of the entry `field` and, where
// it fails, stops the build with a message that names both, for instance
// "latitude: every variable has a long name". A rule is a constexpr function of a
// `const VariableDescription&`. The files that check the table expand
// sonde/granule_variables.def into one SONDE_CHECK per rule and variable.
#pragma once

#include "sonde/variable_table.h"

#define SONDE_CHECK(rule, message, field) \
    static_assert(rule(::sonde::describe(::sonde::Var::field)), #field ": " message);
