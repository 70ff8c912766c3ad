#pragma once

// The writer factory lives with the product's own code, which writes the demo kit too.
#include "../Source/state/AudioWriter.h"
