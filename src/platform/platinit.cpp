/*
 * Answers start-up and clean-up requests with empty bodies or a constant 0.
 */
#include "platform/platinit.h"

void plat_set_normal_memory_priority(void)
{
}

int32_t plat_socket_startup(int32_t major, int32_t minor)
{
    (void)major;
    (void)minor;
    return 0;
}

int32_t plat_socket_cleanup(void)
{
    return 0;
}

void plat_set_binary_file_mode(void)
{
}
