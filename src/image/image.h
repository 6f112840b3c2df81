// The library's own code includes the public header under its old name.
#pragma once

#include "spotlights/image.h"
