# Writes the demo's debug ini: its DebugKey from zavo-sysdat, debug mode off
# until the developer sets DebugON=1, the hot keys F2..F10 and name lists of
# the demo's objects and choice variables.
#   cmake -DSYSDAT=... -DDESC=... -DOUT=... -P debug_ini.cmake
execute_process(COMMAND ${SYSDAT} --debug-key ${DESC} OUTPUT_VARIABLE key
                OUTPUT_STRIP_TRAILING_WHITESPACE RESULT_VARIABLE failed)
if(failed)
  message(FATAL_ERROR "zavo-sysdat --debug-key failed")
endif()
file(WRITE ${OUT}.tmp "[Debug]\r
DebugKey=${key}\r
DebugON=0\r
TextLogMax=10\r
ZavoDebugBT_RepeatSE=113\r
ZavoDebugBT_ClipBoard=114\r
ZavoDebugBT_TextLog=115\r
ZavoDebugBT_Flg=116\r
ZavoDebugBT_All=117\r
ZavoDebugBT_RealTimeAll=118\r
ZavoDebugBT_RealTimeTextLog=119\r
ZavoDebugBT_RealTimeFlg=120\r
ZavoDebugBT_TextSearchSkip=121\r
\r
[DebugDefine_obj]\r
OList_Kazu=2\r
OList_0001=0:background\r
OList_0002=10:character\r
\r
[DebugDefine_DI]\r
FList_DI_Kazu=2\r
FList_DI_0001=0:first choice\r
FList_DI_0002=1:menu choice\r
")
file(RENAME ${OUT}.tmp ${OUT})
