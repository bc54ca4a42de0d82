// Block pipeline.
#include "pred/pred.h"
