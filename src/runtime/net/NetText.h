// Small tests of network texts: host names as the TLS and KPX settings accept them, and blank setting values.
// Any thread; no state.
#pragma once

// True when every character is a letter, a digit, "-" or "."; true for the empty text, false for null.
bool Net_IsHostNameText(const char* text);
// True when the text is null, empty or only white space.
bool Net_IsBlankText(const char* text);
