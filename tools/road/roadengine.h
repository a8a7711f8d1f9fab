// What the scripted user prints of the engine (roaduser.cpp) and what the road's program reads
// there (roadmain.cpp).
#pragma once

// The line that begins where the engine could not start a render process for a page: Qt
// WebEngine 6.4 reports a start that failed (its zygote could not fork) as the end of the
// process, with a status outside its enumeration. No code of the client is at fault for it.
inline constexpr const char* noRenderProcessLine = "road: engine: no render process could start";
// The engine's own message (in the client's standard error) when its zygote could not fork a
// render process.
inline constexpr const char* zygoteNoForkMessage = "Zygote could not fork: process_type renderer";
// The line that says a page's load was not committed by the tab, nor when it made it again, nor
// when the road loaded it once more, and a plain web view did not load the address either: the
// engine itself is stalled, as a loaded machine now and then leaves it.
inline constexpr const char* loadStalledLine = "road: engine: a load stalled in a plain view too";
