// Rows of the registered control with the stand-in engine, driven as a script drives it: the delay of an event on its
// way to the script, the cost of Connect against the same launch made through the SDK directly, and what repeated
// sessions leave behind.
#pragma once

namespace bench {

// From posting an event to its sink, against a bare 10 ms timer of the same thread.
void EventDelay();
// Connect, against JCMLaunchApplication_v2 with the launch pairs that Connect handed the engine.
void ConnectCost();
// Handles and heap that 200 sessions leave, each created, connected, disconnected and released, after a warm-up.
void SessionLeaks();

}  // namespace bench
