// Private to the media library: GStreamer start-up and small helpers. The elements the
// encoder needs, and their Debian packages, are CMediaEncoder::MissingElements and
// PackageOf (GstSupport.cpp).
#pragma once

#include <gst/gst.h>

#include <string>

namespace client::media {

// Initialises GStreamer once per process (and ignores SIGPIPE, so that a player that
// hangs up never kills the broadcaster). Safe to call from any thread.
void EnsureGstInit();
// True when the element factory exists on this machine.
bool HasElement(const char* factory);
// Makes an element, or null.
GstElement* MakeElement(const char* factory, const char* name = nullptr);

}  // namespace client::media
