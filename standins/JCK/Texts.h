// Readable texts for the kit's statuses.
#pragma once

#include "imports/JCK.h"

// A constant text for every status the kit gives, null for numbers it never gives.
const char* ExplainStatus(JckStatus status);
