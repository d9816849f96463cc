// The OpenID provider of the tests: the npm package oidc-provider on 127.0.0.1, plain http on
// a port the system picks. Usage: node provider.mjs <folder holding node_modules>
// Prints one JSON line {"issuer": ...} once it listens, and ends when its standard input
// closes (so it never outlives the test that started it).
//
// Clients (public, PKCE, redirect http://127.0.0.1:<any port>/cb/):
//   vscm-cli        RS256 identity tokens valid for 150 s
//   vscm-cli-es256  ES256 identity tokens
//   vscm-cli-short  identity tokens valid for 1 s
// Any login name signs in with any password; its claims are sub, preferred_username and email.
import { generateKeyPairSync } from 'node:crypto';
import { createServer } from 'node:http';
import { join } from 'node:path';
import { pathToFileURL } from 'node:url';

const modules = process.argv[2];
if (!modules) {
  console.error('usage: node provider.mjs <folder holding node_modules>');
  process.exit(2);
}
const { default: Provider, interactionPolicy } = await import(
  pathToFileURL(join(modules, 'node_modules', 'oidc-provider', 'lib', 'index.js')).href);

function signingKey(type, options, kid, alg) {
  const { privateKey } = generateKeyPairSync(type, options);
  return { ...privateKey.export({ format: 'jwk' }), kid, alg, use: 'sig' };
}

const server = createServer();
await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
const issuer = `http://127.0.0.1:${server.address().port}`;

const native = (clientId, extra = {}) => ({
  client_id: clientId,
  application_type: 'native',
  token_endpoint_auth_method: 'none',
  grant_types: ['authorization_code', 'refresh_token'],
  response_types: ['code'],
  // Loopback redirects of native clients match on any port; the client appends the '/'.
  redirect_uris: ['http://127.0.0.1/cb/'],
  ...extra,
});

// Our sign-in client asks for "select_account" by default: accept it as a prompt without an
// interaction of its own (the development pages know only login and consent).
const policy = interactionPolicy.base();
const selectAccount = new interactionPolicy.Prompt({ name: 'select_account', requestable: true });
selectAccount.checks.splice(0, selectAccount.checks.length);
policy.add(selectAccount);
// Native clients are asked for consent on every authorization by default, which makes a
// silent ("none") request impossible.
policy.get('consent').checks.remove('native_client_prompt');

const provider = new Provider(issuer, {
  clients: [
    native('vscm-cli'),
    native('vscm-cli-es256', { id_token_signed_response_alg: 'ES256' }),
    native('vscm-cli-short'),
  ],
  jwks: {
    keys: [
      signingKey('rsa', { modulusLength: 2048 }, 'rsa-1', 'RS256'),
      signingKey('ec', { namedCurve: 'P-256' }, 'ec-1', 'ES256'),
    ],
  },
  async findAccount(ctx, id) {
    return {
      accountId: id,
      async claims() {
        return { sub: id, preferred_username: id, email: `${id}@example.test` };
      },
    };
  },
  claims: { openid: ['sub'], profile: ['preferred_username'], email: ['email'] },
  // The user-name claim is read from the identity token, not from userinfo.
  conformIdTokenClaims: false,
  interactions: { policy },
  // A refresh token whenever the client may use one, whatever the prompt.
  async issueRefreshToken(ctx, client) {
    return client.grantTypeAllowed('refresh_token');
  },
  pkce: { required: () => true },
  clockTolerance: 0,
  ttl: {
    AccessToken: 20,
    AuthorizationCode: 60,
    IdToken: (ctx, token, client) => (client.clientId === 'vscm-cli-short' ? 1 : 150),
    RefreshToken: 3600,
    Interaction: 600,
    Session: 3600,
    Grant: 3600,
  },
  features: { devInteractions: { enabled: true } },
});
provider.on('server_error', (ctx, err) => console.error('provider error:', err));
server.on('request', provider.callback());

process.stdout.write(`${JSON.stringify({ issuer })}\n`);
process.stdin.resume();
process.stdin.on('end', () => process.exit(0));
process.stdin.on('error', () => process.exit(0));
