#include "mesh/Surface.h"
