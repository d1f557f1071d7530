// Placeholder translation unit for a core library that has no sources yet.
