# Kernel call stubs: the call number goes in v1, arguments stay in a0..a3,
# the result comes back in v0, as the console's own library does it.
        .set noreorder
        .text
        .macro SYSCALL_STUB name, number
        .globl \name
        .type \name, @function
        .align 2
\name:
        li      $3, \number
        syscall
        jr      $31
        nop
        .size \name, . - \name
        .endm

        SYSCALL_STUB SetGsCrt, 2
        SYSCALL_STUB Exit, 4
        SYSCALL_STUB AddIntcHandler, 16
        SYSCALL_STUB RemoveIntcHandler, 17
        SYSCALL_STUB AddDmacHandler, 18
        SYSCALL_STUB RemoveDmacHandler, 19
        SYSCALL_STUB EnableIntc, 20
        SYSCALL_STUB DisableIntc, 21
        SYSCALL_STUB EnableDmac, 22
        SYSCALL_STUB DisableDmac, 23
        SYSCALL_STUB SetAlarm, 24
        SYSCALL_STUB ReleaseAlarm, 25
        SYSCALL_STUB iEnableIntc, -26
        SYSCALL_STUB iDisableIntc, -27
        SYSCALL_STUB iSetAlarm, -30
        SYSCALL_STUB iReleaseAlarm, -31
        SYSCALL_STUB CreateThread, 32
        SYSCALL_STUB DeleteThread, 33
        SYSCALL_STUB StartThread, 34
        SYSCALL_STUB ExitThread, 35
        SYSCALL_STUB ExitDeleteThread, 36
        SYSCALL_STUB TerminateThread, 37
        SYSCALL_STUB ChangeThreadPriority, 41
        SYSCALL_STUB RotateThreadReadyQueue, 43
        SYSCALL_STUB iRotateThreadReadyQueue, -44
        SYSCALL_STUB ReleaseWaitThread, 45
        SYSCALL_STUB GetThreadId, 47
        SYSCALL_STUB ReferThreadStatus, 48
        SYSCALL_STUB SleepThread, 50
        SYSCALL_STUB WakeupThread, 51
        SYSCALL_STUB iWakeupThread, -52
        SYSCALL_STUB CancelWakeupThread, 53
        SYSCALL_STUB SuspendThread, 55
        SYSCALL_STUB ResumeThread, 57
        SYSCALL_STUB SetupThread, 60
        SYSCALL_STUB SetupHeap, 61
        SYSCALL_STUB EndOfHeap, 62
        SYSCALL_STUB CreateSema, 64
        SYSCALL_STUB DeleteSema, 65
        SYSCALL_STUB SignalSema, 66
        SYSCALL_STUB iSignalSema, -67
        SYSCALL_STUB WaitSema, 68
        SYSCALL_STUB PollSema, 69
        SYSCALL_STUB ReferSemaStatus, 71
        SYSCALL_STUB CreateEventFlag, 80
        SYSCALL_STUB DeleteEventFlag, 81
        SYSCALL_STUB SetEventFlag, 82
        SYSCALL_STUB iSetEventFlag, -83
        SYSCALL_STUB ClearEventFlag, 84
        SYSCALL_STUB WaitEventFlag, 86
        SYSCALL_STUB PollEventFlag, 87
        SYSCALL_STUB ReferEventFlagStatus, 89
        SYSCALL_STUB GetEntryAddress, 91
        SYSCALL_STUB EnableIntcHandler, 92
        SYSCALL_STUB DisableIntcHandler, 93
        SYSCALL_STUB GsGetIMR, 112
        SYSCALL_STUB GsPutIMR, 113
        SYSCALL_STUB SetVSyncFlag, 115
        SYSCALL_STUB SetSyscall, 116
        SYSCALL_STUB sceSifDmaStat, 118
        SYSCALL_STUB sceSifSetDma, 119
        SYSCALL_STUB sceSifSetDChain, 120
        SYSCALL_STUB sceSifSetReg, 121
        SYSCALL_STUB sceSifGetReg, 122
        SYSCALL_STUB GetMemorySize, 127
