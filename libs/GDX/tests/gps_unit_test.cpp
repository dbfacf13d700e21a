#include "GDX_GpsUnit.h"
