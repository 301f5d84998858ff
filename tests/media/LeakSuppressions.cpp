// Under LeakSanitizer: GStreamer, GLib, PulseAudio, fontconfig and Qt's platform layers
// keep process-lifetime allocations (type registry, plugin cache, caches) on purpose.
extern "C" const char* __lsan_default_suppressions() {
    return "leak:libpulse\n"
           "leak:libgstreamer-1.0\n"
           "leak:libgobject-2.0\n"
           "leak:libglib-2.0\n"
           "leak:libgio-2.0\n"
           "leak:libfontconfig\n"
           "leak:libgstbase-1.0\n"
           "leak:libgstpulseaudio\n"
           "leak:libsoup\n";
}
