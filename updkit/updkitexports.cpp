// Exported entry points of the update library.
#include "tpxerror.h"
