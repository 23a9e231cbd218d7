// The parts of the hardware layer that are the same over every backend.
#include "audio/platform/core_audio.h"

namespace vorn::platform {

CATapDescription CATapDescription::stereo_global_tap_excluding(
    std::vector<AudioObjectID> processes) {
  CATapDescription d;
  d.stereo = true;
  d.global = true;
  d.excluded_processes = std::move(processes);
  d.uuid = cf::new_uuid_string();
  return d;
}

}  // namespace vorn::platform
