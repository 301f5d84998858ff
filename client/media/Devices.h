// Private to the media library: the capture devices. Finding them, checking that one can
// be used now, and making the capture element for a source's input.
#pragma once

#include <gst/gst.h>

#include <cstdint>
#include <string>

namespace client::media {

// Makes the capture element for a source's input; null with `status` set when the
// device is not there.
GstElement* CreateSourceElement(int32_t kind, const std::string& input, int32_t& status);
// Captures from the device until its first buffer: a device that is missing, busy or
// silent fails. Generated inputs always pass.
int32_t ProbeSource(int32_t kind, const std::string& input);
// Whether `input` is an address a source of `kind` may take.
bool ValidAddress(int32_t kind, const std::string& input);

}  // namespace client::media
