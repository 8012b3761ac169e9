// Rows measured on the registered control through IDispatch, as a script uses it.
#pragma once

namespace bench {

// A put and a get of a text property, against one wait on and release of a kernel mutex.
void PropertyCost();
// The same put and get with 170 properties stored in the control, against 5.
void PropertyGrowth();
// The heap that each further idle control takes.
void ControlHeap();

}  // namespace bench
