#pragma once

#include "tpxexception.h"

// What constructors throw, by value.
class TPXConstructorException : public TPXException {};
