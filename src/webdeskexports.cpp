// Exported entry points of the client library.
#include "tpxerror.h"
