// The granule's storage options, as the command line gives them.
#pragma once

namespace sonde {

inline constexpr int no_deflate = -1;  // no filters: the default granule

}  // namespace sonde
