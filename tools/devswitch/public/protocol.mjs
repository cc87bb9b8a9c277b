// The viewer's protocol code in one import, for the page and for tests.
export * from './chunk.mjs';
export * from './picture.mjs';
export * from './messages.mjs';
export * from './input.mjs';
