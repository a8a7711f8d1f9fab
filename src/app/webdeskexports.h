#pragma once

#define WEBDESK_EXPORT __attribute__((visibility("default")))

extern "C" {
// Runs the whole client on the calling thread until its event loop ends. argv holds the
// program name, a launch argument, the portal server as host:port and the start page; entries
// the caller leaves out count as empty.
WEBDESK_EXPORT void startFAI(int argc, char** argv);
// Ends startFAI's event loop; callable from any thread, and harmless when nothing runs.
WEBDESK_EXPORT void stopFAI();
}
