// The process-wide run state of the update driver.
#include "updt_driver.h"

char gszUpgradeVolume[UPDT_VOLUME_PATH_SIZE] = "/volume1";
char gszUpdateDir[UPDT_UPDATE_DIR_SIZE] = "";
int gIsGroupUpdate = 0;
int gIsNetworkInstall = 0;
