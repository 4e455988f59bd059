// The every-boot table's empty step.
#include "updt_config.h"

int MigrateNop(void)
{
    return 0;
}
