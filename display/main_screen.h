// The main screen: one whole frame painted from PlayerState on canvas 1.
#pragma once

#include "display/layout.h"

#include <string>

void drawMainScreen();
