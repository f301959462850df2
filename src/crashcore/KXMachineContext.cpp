/*
 * Copies a signal's saved registers into a fixed-size KXMachineContext and names them for the
 * report. For each architecture, a table of names labels each slot of the registers array, and the
 * PC, SP and FP indices pick the slots that the accessors read. The table order, the fill order in
 * kxmcFromUserContext and these indices must therefore agree. Slots past the architecture's own
 * count stay zero, and the static asserts keep both tables within the struct's arrays.
 */
#include "crashcore/KXMachineContext.h"

#include <elf.h>
#include <ucontext.h>

namespace kestrix {

namespace {

#if defined(__x86_64__)
constexpr const char *RegisterNames[] = {"rax", "rbx", "rcx", "rdx", "rdi", "rsi", "rbp",    "rsp", "r8", "r9", "r10",
                                         "r11", "r12", "r13", "r14", "r15", "rip", "rflags", "cs",  "fs", "gs"};
// Maps slots 0 to 17 of the registers array, in RegisterNames order, to gregs indices of the
// ucontext; cs, fs and gs at slots 18 to 20 are unpacked separately.
constexpr int GregIndex[] = {REG_RAX,
                             REG_RBX,
                             REG_RCX,
                             REG_RDX,
                             REG_RDI,
                             REG_RSI,
                             REG_RBP,
                             REG_RSP,
                             REG_R8,
                             REG_R9,
                             REG_R10,
                             REG_R11,
                             REG_R12,
                             REG_R13,
                             REG_R14,
                             REG_R15,
                             REG_RIP,
                             REG_EFL};
constexpr const char *ExceptionRegisterNames[] = {"trapno", "err", "cr2"};
enum
{
    // The slots of rip, rsp and rbp in RegisterNames; each must move with the table.
    PC = 16,
    SP = 7,
    FP = 6
};
#elif defined(__aarch64__)
constexpr const char *RegisterNames[] = {"x0",  "x1",  "x2",  "x3",  "x4",  "x5",  "x6",  "x7",  "x8",
                                         "x9",  "x10", "x11", "x12", "x13", "x14", "x15", "x16", "x17",
                                         "x18", "x19", "x20", "x21", "x22", "x23", "x24", "x25", "x26",
                                         "x27", "x28", "fp",  "lr",  "sp",  "pc",  "cpsr"};
constexpr const char *ExceptionRegisterNames[] = {"far"};
enum
{
    // x29 and x30 appear as fp and lr, sp and pc follow the 31 general registers, and cpsr takes
    // slot 33, filling all 34 slots.
    PC = 32,
    SP = 31,
    FP = 29,
    LR = 30
};
#else
#error "The crash core knows the registers of x86_64 and arm64 only"
#endif

constexpr int RegisterCount = sizeof(RegisterNames) / sizeof(RegisterNames[0]);
constexpr int ExceptionRegisterCount = sizeof(ExceptionRegisterNames) / sizeof(ExceptionRegisterNames[0]);
static_assert(RegisterCount <= KXMachineContext::MaxRegisters);
static_assert(ExceptionRegisterCount <= KXMachineContext::MaxExceptionRegisters);

} // namespace

void kxmcFromUserContext(const void *userContext, KXMachineContext *context)
{
    const auto *uc = static_cast<const ucontext_t *>(userContext);
    // Zeroed first, so slots this architecture does not fill read as 0: slots 21 to 33 on x86_64,
    // or exceptionRegisters 1 and 2 on arm64.
    for (auto &value : context->registers) {
        value = 0;
    }
    for (auto &value : context->exceptionRegisters) {
        value = 0;
    }
#if defined(__x86_64__)
    const greg_t *gregs = uc->uc_mcontext.gregs;
    for (unsigned i = 0; i < sizeof(GregIndex) / sizeof(GregIndex[0]); i++) {
        context->registers[i] = static_cast<uint64_t>(gregs[GregIndex[i]]);
    }
    // cs, gs and fs share one register slot, 16 bits each.
    const uint64_t segments = static_cast<uint64_t>(gregs[REG_CSGSFS]);
    // Packed as cs in bits 0 to 15, gs in 16 to 31 and fs in 32 to 47; 0x0000000200000033 gives cs
    // 0x33, fs 2 and gs 0. Slots 19 and 20 follow the table's fs, gs order.
    context->registers[18] = segments & 0xFFFF;
    context->registers[19] = (segments >> 32) & 0xFFFF;
    context->registers[20] = (segments >> 16) & 0xFFFF;
    context->exceptionRegisters[0] = static_cast<uint64_t>(gregs[REG_TRAPNO]);
    context->exceptionRegisters[1] = static_cast<uint64_t>(gregs[REG_ERR]);
    context->exceptionRegisters[2] = static_cast<uint64_t>(gregs[REG_CR2]);
#elif defined(__aarch64__)
    // regs holds x0 to x30, which puts fp and lr at slots 29 and 30, where the FP and LR indices
    // expect them.
    for (int i = 0; i < 31; i++) {
        context->registers[i] = uc->uc_mcontext.regs[i];
    }
    context->registers[SP] = uc->uc_mcontext.sp;
    context->registers[PC] = uc->uc_mcontext.pc;
    context->registers[33] = uc->uc_mcontext.pstate;
    context->exceptionRegisters[0] = uc->uc_mcontext.fault_address;
#endif
    context->isValid = true;
}

uintptr_t kxmcProgramCounter(const KXMachineContext *context)
{
    return static_cast<uintptr_t>(context->registers[PC]);
}

uintptr_t kxmcStackPointer(const KXMachineContext *context)
{
    return static_cast<uintptr_t>(context->registers[SP]);
}

uintptr_t kxmcFramePointer(const KXMachineContext *context)
{
    return static_cast<uintptr_t>(context->registers[FP]);
}

uintptr_t kxmcLinkRegister(const KXMachineContext *context)
{
#if defined(__aarch64__)
    return static_cast<uintptr_t>(context->registers[LR]);
#else
    (void)context;
    return 0;
#endif
}

uintptr_t kxmcFaultAddress(const KXMachineContext *context)
{
#if defined(__x86_64__)
    // x86_64 keeps the fault address in cr2, slot 2; arm64 keeps it in far, slot 0.
    return static_cast<uintptr_t>(context->exceptionRegisters[2]);
#else
    return static_cast<uintptr_t>(context->exceptionRegisters[0]);
#endif
}

int kxmcRegisterCount()
{
    return RegisterCount;
}

const char *kxmcRegisterName(int index)
{
    // Null for any index outside the table, which has 21 names on x86_64 and 34 on arm64.
    return index >= 0 && index < RegisterCount ? RegisterNames[index] : nullptr;
}

int kxmcExceptionRegisterCount()
{
    return ExceptionRegisterCount;
}

const char *kxmcExceptionRegisterName(int index)
{
    return index >= 0 && index < ExceptionRegisterCount ? ExceptionRegisterNames[index] : nullptr;
}

void kxmcCPUTypeForELFMachine(int elfMachine, int32_t *cpuType, int32_t *cpuSubtype)
{
    // The numbering the report format has always used for architectures.
    switch (elfMachine) {
    case EM_X86_64:
        *cpuType = 0x1000007;
        *cpuSubtype = 3;
        break;
    case EM_386:
        *cpuType = 7;
        *cpuSubtype = 3;
        break;
    case EM_AARCH64:
        *cpuType = 0x100000C;
        *cpuSubtype = 0;
        break;
    case EM_ARM:
        *cpuType = 12;
        *cpuSubtype = 9;
        break;
    // Any other machine yields 0 for both numbers.
    default:
        *cpuType = 0;
        *cpuSubtype = 0;
    }
}

} // namespace kestrix
