// Message coding. (Interim: the console command only, until message coding lands.)
#include "msg.h"

void MSG_ChangeVectorsCommand() {}
