/* Constants of the core library dadaz3-o. */
#ifndef VYDEF_H
#define VYDEF_H

/* Status returned by every core function that succeeded. */
#define CSDK_OPERATE_SUCCESS 0

/* Run modes accepted by vyi_set_mode. */
#define VYI_MODE_LIVE 1
#define VYI_MODE_BACKTEST 2

#endif
