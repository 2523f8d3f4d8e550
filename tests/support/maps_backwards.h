#pragma once

// A Map promises that its iterations may run in any order. run_maps_backwards runs each Map of
// the function backwards, so that a rewrite that made a Map of loops whose iterations depend on
// each other changes the results a differential test compares. A Map must step upwards by a
// constant (i + S) under clauses i < e; with several such clauses the smallest bound counts.

namespace velk::builder {
class StructuredVELKBuilder;
}

namespace velk::test_support {

// Adds a test failure for a Map of another form.
void run_maps_backwards(builder::StructuredVELKBuilder& builder);

}  // namespace velk::test_support
