/*
 * Gives this module's logger, tagged with its own log target.
 */
#pragma once

#include "asset_protocol/constants.hpp"
#include "framework/log.hpp"

namespace vorn_lib::asset_protocol {

inline auto log() { return framework::logger(log_target); }

} // namespace vorn_lib::asset_protocol
