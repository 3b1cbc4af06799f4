#include "ferrule/ferrobase/src/store/device/device.h"
