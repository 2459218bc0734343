/** Starts work whose outcome the page does not wait for; a failure changes nothing. */
export function fireAndForget(work: Promise<unknown>): void {
  work.catch(() => {});
}
