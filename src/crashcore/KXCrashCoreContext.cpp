/*
 * Holds the single crash context of the process and the callback that turns a crash into a report
 * file.
 */
#include "crashcore/KXCrashCoreContext.h"

namespace kestrix {

KXCrashCoreContext *kxcoreContext()
{
    static KXCrashCoreContext context = {};
    return &context;
}

void kxcoreOnCrash(KXCrashCoreContext *context)
{
    // A crash while reporting first closes the interrupted standard report, so its containers get
    // closed.
    if (context->sentry.crashedDuringCrashHandling) {
        kxreportFinishInterruptedStandard();
    }
    kxstateNotifyCrash(&context->state);
    if (context->sentry.crashedDuringCrashHandling) {
        kxreportWriteMinimal(context, context->recrashReportPath);
    } else {
        kxreportWriteStandard(context, context->crashReportPath);
    }
}

} // namespace kestrix
