// The two compiled-in step tables. An entry joins a table together with the
// step it names; the table order is the execution order.
#include "updt_config.h"

const CONFIG_UPDATE_ENTRY UpdateConfigTable[] = {
    {0, nullptr, CONFIG_EVENT_ALL},
};

const CONFIG_UPDATE_ENTRY MigrateConfigTable[] = {
    {0, MigrateNop, CONFIG_EVENT_BEFORE_SERVICE_START},
    {0, nullptr, CONFIG_EVENT_ALL},
};
