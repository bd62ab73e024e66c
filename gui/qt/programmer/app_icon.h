// The application icon (resource 128): one picture in 16, 32, 48, 64, 128 and 256 pixels.
#pragma once

#include <QIcon>
#include <array>

inline constexpr std::array<int, 6> APPLICATION_ICON_SIZES = {16, 32, 48, 64, 128, 256};

QIcon application_icon();
