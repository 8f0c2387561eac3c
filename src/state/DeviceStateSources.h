#pragma once

#include "platform/MediaWatch.h"
#include "platform/VolumeWatch.h"
#include "state/StateSource.h"

namespace quindle {

/// The button state of a volume reading: "45%" with a progress of 0.45 and on when muted; a
/// volume above 100 % shows as it is, its progress full.
[[nodiscard]] ButtonState volumeButtonState(const VolumeStatus& status);

/// The button state of what plays: "Artist – Title" (either alone when the other is
/// unknown), on while playing; "Nothing playing" when no player has a track.
[[nodiscard]] ButtonState mediaButtonState(const MediaStatus& status);

/// @brief The factory of {"source": "volume"} states: every button shares @p watch, which
/// must outlive the sources.
[[nodiscard]] StateSourceFactory volumeStateSources(VolumeWatch& watch);

/// @brief The factory of {"source": "media"} states: every button shares @p watch, which
/// must outlive the sources.
[[nodiscard]] StateSourceFactory mediaStateSources(MediaWatch& watch);

}  // namespace quindle
