// The default branch of a switch over a closed union of kinds. The argument has the type `never`
// only when every member has a case of its own, so a kind added to the union without one stops
// svelte-check here. At run time (text from another version of the program) it answers the fallback,
// as the branch did before it was checked.
export function unhandled<T>(value: never, fallback: T): T {
  void value;
  return fallback;
}
