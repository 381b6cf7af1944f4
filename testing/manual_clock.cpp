#include "platform/value.h"
