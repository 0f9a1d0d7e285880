#pragma once
// The engine's start-up moved to startup/Engine.h; the benches still name it
// by its old place until their sources are edited next.
#include "startup/Engine.h"
