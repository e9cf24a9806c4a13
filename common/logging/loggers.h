#pragma once
// The global loggers and the log statement live in "common/logger.h".
#include "common/logger.h"
