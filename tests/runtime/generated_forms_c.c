/* One region written the way generated code frames it, compiled as C: timing inside capture.
 * x holds n doubles; the region doubles them. */
#include <stdint.h>

#include "tovan_rtl/tovan_rtl.h"

/* One id, 12, ties the capture calls to the timing record. The region doubles x in place, so input
   capture, timing and output capture must keep this order. */
void tovan_rtl_c_generated_region(double* x, int64_t n, __tovan_capture_t* __capture_ctx) {
    const bool __tovan_cap_en_12 = __tovan_capture_enter(__capture_ctx, 12);
    if (__tovan_cap_en_12){
    	/* Taken before the loop overwrites x; the size is in bytes, so n = 4 gives 32. */
    	__tovan_capture_raw(__capture_ctx, 0, x, 8 * n, 15, false, 12);
    	__tovan_capture_raw(__capture_ctx, 1, &n, 8, 5, false, 12);
    }
    /* A local record starts with indeterminate fields, so they are assigned before init receives
       it. */
    __tovan_metadata_t axpy_12_md;
    axpy_12_md.file_name = "axpy.py";
    axpy_12_md.function_name = "axpy";
    axpy_12_md.line_begin = 3;
    axpy_12_md.line_end = 4;
    axpy_12_md.column_begin = 0;
    axpy_12_md.column_end = 20;
    axpy_12_md.velk_name = "axpy";
    axpy_12_md.velk_file = "";
    axpy_12_md.arg_capture_path = "";
    axpy_12_md.features_file = "";
    axpy_12_md.opt_report_file = "";
    axpy_12_md.element_id = 12;
    axpy_12_md.element_type = "for";
    axpy_12_md.target_type = "SEQUENTIAL";
    axpy_12_md.loopnest_index = -1;
    axpy_12_md.num_loops = 1;
    axpy_12_md.num_maps = 0;
    axpy_12_md.num_fors = 1;
    axpy_12_md.num_whiles = 0;
    axpy_12_md.max_depth = 1;
    axpy_12_md.is_perfectly_nested = 1;
    axpy_12_md.is_perfectly_parallel = 0;
    axpy_12_md.is_elementwise = 0;
    axpy_12_md.has_side_effects = 0;
    axpy_12_md.region_uuid = "axpy_12";
    long long axpy_12_id = __tovan_instrumentation_init(&axpy_12_md, __TOVAN_EVENT_SET_CPU);
    __tovan_instrumentation_enter(axpy_12_id);
    for (int64_t i = 0; i < n; i = i + 1) {
        x[i] = 2.0 * x[i];
    }
    __tovan_instrumentation_exit(axpy_12_id);
    /* One multiplication per element, so n = 4 reports 4; the call follows exit and stays out of
       the timed span. */
    __tovan_instrumentation_metric(axpy_12_id, "flop", n);
    __tovan_instrumentation_finalize(axpy_12_id);
    /* The flag from enter gates this too, pairing the output with the input taken earlier; n is
       unchanged and gets no second capture. */
    if (__tovan_cap_en_12){
    	__tovan_capture_raw(__capture_ctx, 0, x, 8 * n, 15, true, 12);
    }
    __tovan_capture_end(__capture_ctx);
}
